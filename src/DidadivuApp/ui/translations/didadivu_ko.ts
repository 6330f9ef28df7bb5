<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>DidadivuApp::AppShell</name>
    <message>
        <source>Pairing Request</source>
        <translation>페어링 요청</translation>
    </message>
    <message>
        <source>%1 is requesting to connect.</source>
        <translation>%1에서 연결을 요청하고 있습니다.</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::AppVersionCard</name>
    <message>
        <source>App</source>
        <translation>앱</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>업데이트 확인…</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>버전</translation>
    </message>
    <message>
        <source>Updates are delivered automatically and installed in-app.</source>
        <translation>업데이트는 자동으로 전달되어 앱 안에서 설치됩니다.</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::CertificateCard</name>
    <message>
        <source>Certificate</source>
        <translation>인증서</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>교체</translation>
    </message>
    <message>
        <source>No certificate</source>
        <translation>인증서 없음</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::ConnectionsTab</name>
    <message>
        <source>Connection Statistics</source>
        <translation>연결 통계</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::CopiedToast</name>
    <message>
        <source>Copied</source>
        <translation>복사됨</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::DiagnosticsSaveDialog</name>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::ErrorAlert</name>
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
    <name>DidadivuApp::ListenerButton</name>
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
    <name>DidadivuApp::LogTab</name>
    <message>
        <source>Filter logs...</source>
        <translation>로그 필터...</translation>
    </message>
    <message>
        <source>Level</source>
        <translation>수준</translation>
    </message>
    <message>
        <source>All</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>%1 entries</source>
        <translation>항목 %1개</translation>
    </message>
    <message>
        <source>Export Diagnostics</source>
        <translation>진단 정보 내보내기</translation>
    </message>
    <message>
        <source>Input latency</source>
        <translation>입력 지연</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::MainWindow</name>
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
    <name>DidadivuApp::MaxLogEntriesField</name>
    <message>
        <source>Max Log Entries</source>
        <translation>최대 로그 항목 수</translation>
    </message>
    <message>
        <source>Entries</source>
        <translation>항목 수</translation>
    </message>
    <message>
        <source>Enter a value between 100 and 10000.</source>
        <translation>100에서 10000 사이의 값을 입력하세요.</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::MenuBarController</name>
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
    <name>DidadivuApp::PairingAlert</name>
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
    <message>
        <source>A different connection is now asking.</source>
        <translation>이제 다른 연결에서 요청하고 있습니다.</translation>
    </message>
    <message>
        <source>%1 is requesting to connect.</source>
        <translation>%1에서 연결을 요청하고 있습니다.</translation>
    </message>
    <message>
        <source>Fingerprint: %1</source>
        <translation>지문: %1</translation>
    </message>
    <message>
        <source>Fingerprint: %1 (not verified: the device presented no certificate)</source>
        <translation>지문: %1 (확인되지 않음: 기기가 인증서를 제시하지 않았습니다)</translation>
    </message>
    <message>
        <source>Address: %1</source>
        <translation>주소: %1</translation>
    </message>
    <message>
        <source>If you do not decide within 30 seconds, the request will be automatically rejected.</source>
        <translation>30초 안에 결정하지 않으면 요청이 자동으로 거부됩니다.</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::PairingQRCodeCard</name>
    <message>
        <source>Android Pairing</source>
        <translation>Android 페어링</translation>
    </message>
    <message>
        <source>Start listener to show Android pairing QR code.</source>
        <translation>리스너를 시작하면 Android 페어링 QR 코드가 표시됩니다.</translation>
    </message>
    <message>
        <source>Copy Payload</source>
        <translation>페이로드 복사</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::PortSettingsField</name>
    <message>
        <source>Default Port</source>
        <translation>기본 포트</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>Enter a port between 1024 and 65535.</source>
        <translation>1024에서 65535 사이의 포트를 입력하세요.</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::RecentLogsCard</name>
    <message>
        <source>Recent Logs</source>
        <translation>최근 로그</translation>
    </message>
    <message>
        <source>View All</source>
        <translation>모두 보기</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::SessionSummaryCard</name>
    <message>
        <source>Last Session</source>
        <translation>지난 세션</translation>
    </message>
    <message>
        <source>peak </source>
        <translation>최고 </translation>
    </message>
</context>
<context>
    <name>DidadivuApp::SettingsSections</name>
    <message>
        <source>Language</source>
        <translation>언어</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>네트워크</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>비디오</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Virtual Screens</source>
        <translation>가상 화면</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>디버그</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>인증서</translation>
    </message>
    <message>
        <source>Follow system</source>
        <translation>시스템 설정 따르기</translation>
    </message>
    <message>
        <source>Current Port</source>
        <translation>현재 포트</translation>
    </message>
    <message>
        <source>Start listener on app launch</source>
        <translation>앱 실행 시 리스너 시작</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>화질</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>코덱</translation>
    </message>
    <message>
        <source>HEVC uses hardware encode when available and falls back to H.264.</source>
        <translation>HEVC는 가능하면 하드웨어 인코딩을 사용하고, 그렇지 않으면 H.264로 전환합니다.</translation>
    </message>
    <message>
        <source>Carry open windows to the virtual screens</source>
        <translation>열린 창을 가상 화면으로 옮기기</translation>
    </message>
    <message>
        <source>When the client turns on Hide My Screen, Didadivu mirrors the physical layout with one virtual screen per monitor. Each window keeps its size and its place on the monitor it came from, and moves back when the session ends. Full-screen and minimised windows stay put — the remote user will not see them. Turn this off to leave your desktop untouched and start the remote session on an empty screen.</source>
        <translation>클라이언트가 내 화면 숨기기를 켜면 Didadivu는 모니터마다 가상 화면을 하나씩 만들어 실제 배치를 그대로 따라 합니다. 각 창은 원래 모니터에서의 크기와 위치를 유지하며, 세션이 끝나면 제자리로 돌아갑니다. 전체 화면 창과 최소화된 창은 그대로 남으며 원격 사용자에게 보이지 않습니다. 이 옵션을 끄면 데스크톱을 건드리지 않고 빈 화면에서 원격 세션을 시작합니다.</translation>
    </message>
    <message>
        <source>Enable Debug Logging</source>
        <translation>디버그 로깅 사용</translation>
    </message>
    <message>
        <source>Fingerprint</source>
        <translation>지문</translation>
    </message>
    <message>
        <source>Rotate Certificate</source>
        <translation>인증서 교체</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::SettingsSheet</name>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>완료</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::SettingsTab</name>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>App</source>
        <translation>앱</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::StatusCard</name>
    <message>
        <source>Listening</source>
        <translation>수신 대기 중</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>중지됨</translation>
    </message>
    <message>
        <source>Port %1</source>
        <translation>포트 %1</translation>
    </message>
    <message>
        <source>Click Start to begin</source>
        <translation>시작을 눌러 시작하세요</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::TrustedDeviceRow</name>
    <message>
        <source>Unblock</source>
        <translation>차단 해제</translation>
    </message>
    <message>
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>제거</translation>
    </message>
</context>
<context>
    <name>DidadivuApp::TrustedDevicesTab</name>
    <message>
        <source>%1 device</source>
        <translation>기기 %1대</translation>
    </message>
    <message>
        <source>%1 devices</source>
        <translation>기기 %1대</translation>
    </message>
    <message>
        <source>Never connected</source>
        <translation>연결한 적 없음</translation>
    </message>
    <message>
        <source>Last connected: %1</source>
        <translation>마지막 연결: %1</translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation>신뢰할 수 있는 기기</translation>
    </message>
    <message>
        <source>No trusted devices yet</source>
        <translation>아직 신뢰할 수 있는 기기가 없습니다</translation>
    </message>
    <message>
        <source>Devices will appear here after successful pairing</source>
        <translation>페어링에 성공하면 기기가 여기에 표시됩니다</translation>
    </message>
</context>
<context>
    <name>MenuBarStatus</name>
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
