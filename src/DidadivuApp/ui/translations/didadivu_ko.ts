<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>DiagnosticsExport</name>
    <message>
        <source>Export Diagnostics…</source>
        <translation>진단 정보 내보내기…</translation>
    </message>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
</context>
<context>
    <name>ErrorAlert</name>
    <message>
        <source>Didadivu</source>
        <translation>Didadivu</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>ListenerButton</name>
    <message>
        <source>Stop</source>
        <translation>중지</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Didadivu</source>
        <translation>&amp;Didadivu</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>업데이트 확인…</translation>
    </message>
    <message>
        <source>Quit Didadivu</source>
        <translation>Didadivu 종료</translation>
    </message>
    <message>
        <source>&amp;Host</source>
        <translation>호스트(&amp;H)</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>설정…</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>보기(&amp;V)</translation>
    </message>
    <message>
        <source>Clear Log</source>
        <translation>로그 지우기</translation>
    </message>
    <message>
        <source>Export Diagnostics…</source>
        <translation>진단 정보 내보내기…</translation>
    </message>
</context>
<context>
    <name>MenuBarController</name>
    <message>
        <source>Stop Listener</source>
        <translation>리스너 중지</translation>
    </message>
    <message>
        <source>Start Listener</source>
        <translation>리스너 시작</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>대기 중</translation>
    </message>
    <message>
        <source>Didadivu — idle</source>
        <translation>Didadivu — 대기 중</translation>
    </message>
    <message>
        <source>Listening :%1</source>
        <translation>수신 대기 중 :%1</translation>
    </message>
    <message>
        <source>Didadivu — listening</source>
        <translation>Didadivu — 수신 대기 중</translation>
    </message>
    <message>
        <source>Connected :%1</source>
        <translation>연결됨 :%1</translation>
    </message>
    <message>
        <source>Didadivu — client connected</source>
        <translation>Didadivu — 클라이언트 연결됨</translation>
    </message>
    <message>
        <source>Show Didadivu</source>
        <translation>Didadivu 보기</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>설정…</translation>
    </message>
    <message>
        <source>Export Diagnostics…</source>
        <translation>진단 정보 내보내기…</translation>
    </message>
    <message>
        <source>Quit Didadivu</source>
        <translation>Didadivu 종료</translation>
    </message>
</context>
<context>
    <name>PairingAlert</name>
    <message>
        <source>%1 is requesting to connect.

Fingerprint: %2

If you do not decide within 30 seconds, the request will be automatically rejected.</source>
        <translation>%1에서 연결을 요청하고 있습니다.

지문: %2

30초 안에 결정하지 않으면 요청이 자동으로 거부됩니다.</translation>
    </message>
    <message>
        <source>Pairing Request</source>
        <translation>페어링 요청</translation>
    </message>
    <message>
        <source>Approve</source>
        <translation>승인</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>거부</translation>
    </message>
</context>
<context>
    <name>SidebarTabs</name>
    <message>
        <source>Overview</source>
        <translation>개요</translation>
    </message>
    <message>
        <source>Connections</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation>신뢰할 수 있는 기기</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
</context>
</TS>
